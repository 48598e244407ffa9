#include "shell/run.h"

int main(int argc, char** argv) { veltora::run(argc, argv); }
