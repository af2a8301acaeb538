/*
 * Hands the arguments to the client and returns its status.
 */
#include "client.hpp"

int main(int argc, char** argv) { return kessa::cli::run(argc, argv); }
