/*
 * Looks through the plain argument list for the headless option and, when asked, replaces the
 * process image with quillon-headless, passing argv on unchanged.
 */
#include "core/session/headlesslaunch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

bool WantsHeadless(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--headless") == 0) return true;
    }
    return false;
}

int ExecHeadless(char** argv) {
    std::string beside;
    char self[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        beside = self;
        // Cuts after the last slash: /opt/q/quillon becomes /opt/q/ and then
        // /opt/q/quillon-headless.
        beside.erase(beside.rfind('/') + 1);
        beside += "quillon-headless";
    }
    const std::string installed = QUILLON_LIBEXEC_DIR "/quillon-headless";
    for (const std::string& path : {beside, installed}) {
        if (path.empty() || ::access(path.c_str(), X_OK) != 0) continue;
        ::execv(path.c_str(), argv);
        std::fprintf(stderr, "quillon: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
        return 127;
    }
    std::fprintf(stderr, "quillon: quillon-headless is not installed (looked beside %s and in %s)\n",
                 n > 0 ? self : "this program", QUILLON_LIBEXEC_DIR);
    return 127;
}
