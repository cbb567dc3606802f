// Beast's compiled half, built once instead of in every file that includes it.
#include <utility>

#include <boost/beast/src.hpp>
