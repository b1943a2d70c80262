// Writes the built-in configuration template to the named file, so the package's copy is
// always the text the program itself uses.
#include <cstdio>
#include <fstream>

#include "config/config_template.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << skyvane::config::configTemplate;
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
