/*
 * Runs hartool on the process's arguments and standard streams; what RunHartool returns becomes
 * the exit status.
 */
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "env/env.h"
#include "hartool/hartool.h"

int main(int argc, char** argv) {
  const std::unique_ptr<scindor::Env> env = scindor::NewPosixEnv();
  // With argc 0 there is no program name to skip.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return scindor::RunHartool(args, std::cout, std::cerr, *env);
}
