// Mise en forme des messages avec les verbes de Go : %s %d %v %q %w %t %x %%,
// largeur et alignement à gauche (%-11s, %14d, %06d), largeur comptée en caractères.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "commun/erreur.hpp"

namespace commun {

// Un argument de mise en forme ; ne fait que désigner la valeur, qui doit vivre jusqu'à l'appel.
class Valeur {
 public:
  enum class Type { texte, entier, naturel, booleen, reel, erreur, duree };

  Valeur(std::string_view t) : type_(Type::texte), texte_(t) {}
  Valeur(const std::string& t) : type_(Type::texte), texte_(t) {}
  Valeur(const char* t) : type_(Type::texte), texte_(t) {}
  Valeur(bool b) : type_(Type::booleen), entier_(b) {}
  template <std::signed_integral T>
  Valeur(T v) : type_(Type::entier), entier_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Valeur(T v) : type_(Type::naturel), naturel_(v) {}
  Valeur(double v) : type_(Type::reel), reel_(v) {}
  Valeur(const Erreur& e) : type_(Type::erreur), erreur_(&e) {}
  template <class R, class P>
  Valeur(std::chrono::duration<R, P> d)
      : type_(Type::duree),
        entier_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  Type type() const { return type_; }
  std::string_view texte() const { return texte_; }
  std::int64_t entier() const { return entier_; }
  std::uint64_t naturel() const { return naturel_; }
  double reel() const { return reel_; }
  const Erreur* erreur() const { return erreur_; }

 private:
  Type type_;
  std::string_view texte_;
  std::int64_t entier_ = 0;
  std::uint64_t naturel_ = 0;
  double reel_ = 0;
  const Erreur* erreur_ = nullptr;
};

std::string formaterListe(std::string_view format, std::span<const Valeur> valeurs);

template <class... A>
std::string f(std::string_view format, const A&... a) {
  const Valeur v[] = {Valeur(a)..., Valeur("")};
  return formaterListe(format, std::span<const Valeur>(v, sizeof...(A)));
}

// Erreur faite d'un format ; la première erreur passée à %w en devient la cause.
Erreur erreurListe(std::string_view format, std::span<const Valeur> valeurs);

template <class... A>
Erreur erreurf(std::string_view format, const A&... a) {
  const Valeur v[] = {Valeur(a)..., Valeur("")};
  return erreurListe(format, std::span<const Valeur>(v, sizeof...(A)));
}

// Le texte entre guillemets avec les échappements de strconv.Quote de Go.
std::string citer(std::string_view texte);

}  // namespace commun
