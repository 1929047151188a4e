/*
 * Hands the process arguments to kyn::team::main, whose result becomes the exit status.
 */
#include "team/bin/cli.h"

int main(int argc, char** argv) {
  return kyn::team::main(argc, argv);
}
