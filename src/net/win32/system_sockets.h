#pragma once

// The Windows Sockets headers, for the page socket code that both platforms share.

#include <winsock2.h>
#include <ws2tcpip.h>
