#include "shell/run.h"

int main() { quillo::run(); }
