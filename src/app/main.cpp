#include <string>
#include <vector>

#include "app/modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return lm::program_main(args);
}
