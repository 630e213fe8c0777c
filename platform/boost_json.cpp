// The one translation unit that compiles Boost.JSON (header-only mode); every other file includes
// only <boost/json.hpp>.
#include <boost/json/src.hpp>
