#include "devices/volume_control.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace sq {

namespace {

constexpr const char* VolumeProgram = "pavucontrol";

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty() || dir[0] != '/') continue;  // a relative PATH entry would run whatever lies in the cwd
        const std::string full = dir + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

}  // namespace

bool VolumeControlAvailable() {
    return !FindOnPath(VolumeProgram).empty();
}

bool StartVolumeControl(TDeviceKind kind) {
    const std::string program = FindOnPath(VolumeProgram);
    if (program.empty()) return false;
    // Page 3 lists the output devices, page 4 the input devices.
    const char* tab = kind == TDeviceKind::Output ? "--tab=3" : "--tab=4";
    const char* argv[] = {VolumeProgram, tab, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    // Reap it whenever it is closed, so no zombie stays behind.
    std::thread([pid] {
        int status;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace sq
