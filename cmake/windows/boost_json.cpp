// Boost.JSON compiled into the Windows build (Debian ships its headers, not a MinGW library).
#include <boost/json/src.hpp>
