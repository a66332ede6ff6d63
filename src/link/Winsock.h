#pragma once
// Start-up of the platform's sockets library, before the first link opens.

// 0 when the sockets can be used. Qt Network starts the platform's sockets by itself, so there is
// nothing left to start.
int startWinsock();
