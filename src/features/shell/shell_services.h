#pragma once

namespace brisklane {

class AppStore;
class ForwardService;
class McpServer;
class ShellController;
class Workspace;

// The services the title bar and the home shell show and steer. The application passes the process-wide
// instances; tests pass their own.
struct ShellServices {
    AppStore& store;
    Workspace& workspace;
    ForwardService& forwards;
    McpServer& mcp;
    ShellController& controller;
};

} // namespace brisklane
