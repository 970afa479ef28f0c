// Boost.JSON sans bibliothèque compilée : sa mise en œuvre entre ici, une seule fois.
#include <boost/json/src.hpp>
