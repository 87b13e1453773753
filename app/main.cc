#include <iostream>

#include "app/run.h"
#include "env/settings.h"

int main(int argc, char** argv) {
  scindor::InitEnvironment();
  return scindor::Run(argc, argv, std::cout, std::cin);
}
