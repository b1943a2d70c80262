// Asio and Beast compiled once for the whole program (their headers are declarations only
// under *_SEPARATE_COMPILATION, so the sources that use them compile faster).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
