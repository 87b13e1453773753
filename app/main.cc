/*
 * Passes the arguments, std::cout and std::cin to Run, whose result becomes the exit status.
 */
#include <iostream>

#include "app/run.h"

int main(int argc, char** argv) {
  return scindor::Run(argc, argv, std::cout, std::cin);
}
