/*
 * Starts the program on the standard streams and a POSIX environment.
 */
#include <iostream>
#include <memory>

#include "app/run.h"
#include "env/env.h"

int main(int argc, char** argv) {
  const std::unique_ptr<scindor::Env> env = scindor::NewPosixEnv();
  return scindor::Run(argc, argv, std::cout, std::cin, *env);
}
