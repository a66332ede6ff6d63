/*
 * Reports the sockets as usable at once, with nothing to start.
 */
#include "link/Winsock.h"

int startWinsock() {
    return 0;
}
