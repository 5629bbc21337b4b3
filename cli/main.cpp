/*
 * Hands the command line to vesk::run_vesk_program, whose result becomes the exit status.
 */
#include "cli.hpp"

int main(int argc, char** argv) { return vesk::run_vesk_program(argc, argv); }
