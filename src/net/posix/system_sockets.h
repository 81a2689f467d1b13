#pragma once

// The POSIX socket headers, for the page socket code that both platforms share.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
