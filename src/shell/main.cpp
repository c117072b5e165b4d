/*
 * Program entry: passes the command line to run, which never returns.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { orvi::shell::run(argc, argv); }
