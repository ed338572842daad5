/*
 * Passes the command line to run_main and returns its result as exit status.
 */
#include "cli.h"

int main(int argc, char** argv) { return kavelo::server::run_main(argc, argv); }
