#pragma once

#include "shell/shell_services.h"

namespace brisklane {

class SshPool;

// Sets the shell's entry points for the screens of daily work: the host editor for a new host, the side
// panels (hosts, snippets, tunnels, SFTP) and the SFTP browser of a pane. File operations go through
// `pool`, the connections the terminals and tunnels share.
void installPanelScreens(const ShellServices& services, SshPool& pool);

} // namespace brisklane
