// Boost.URL compiled into the Windows build (Debian ships its headers, not a MinGW library).
#include <boost/url/src.hpp>
