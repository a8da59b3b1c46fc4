#include "platform/updater/administrator_install.h"

int main(int argc, char** argv) { return quillo::platform::administrator_install_main(argc, argv); }
