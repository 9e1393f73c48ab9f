/*
 * Hands the command line to server::Main and returns its result as exit status.
 */
#include "server/main.h"

int main(int argc, char** argv) { return server::Main(argc, argv); }
