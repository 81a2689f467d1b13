#pragma once

#include <string>

/// Moves this process into new network and mount namespaces of its own (inside a new user
/// namespace when it is not root), with the loopback interface up and an /etc/hosts that
/// names host_name as 127.0.0.1. Nothing changes outside the process and its children. Call
/// before any thread starts. Gives the empty text on success, otherwise why it failed.
std::string EnterPrivateNetwork(const std::string& host_name);
