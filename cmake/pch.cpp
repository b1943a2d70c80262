// Compiles the shared precompiled header (cmake/pch.hpp); holds no code.
