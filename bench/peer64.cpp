/* The 32-bit side of the amd64 peer (bench/amd64/peer.cpp): starts it,
   hands it each image once through a file in /dev/shm, and asks it to time
   one run of a row's OpenCV call, between the runs of the 32-bit side. */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench.h"

// Keeps one child process and talks to it in strict turns: a request line goes down one pipe, then
// one answer line is read from the other. TimePeer64 has KeyOf hand over any image the child has
// not seen, then sends the time request, so loading pixels stays outside the measured call.
// StartPeer64 must succeed before any time can come back, and StopPeer64 ends the child before it
// removes the image files.
extern char **environ;

namespace bench {

namespace {

struct Peer {
    pid_t pid = -1;
    FILE *to = nullptr, *from = nullptr;
    // Keyed by address, so images must not move. An empty key records a failed hand-over, which is
    // not tried again.
    std::map<const Image *, std::string> keys;
    std::vector<std::string> files;
};

Peer g_peer;

std::string Ask(const std::string &request) {
    if (!g_peer.to) return "";
    std::fputs((request + "\n").c_str(), g_peer.to);
    // Without the flush the request could stay in the buffer while both sides wait for each other.
    std::fflush(g_peer.to);
    char line[256];
    if (!std::fgets(line, sizeof line, g_peer.from)) return "";
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

/* The peer's key of img, its pixels handed over on first use; "" when
   they could not be. */
std::string KeyOf(const Image &img) {
    auto it = g_peer.keys.find(&img);
    if (it != g_peer.keys.end()) return it->second;
    const std::string key = "i" + std::to_string(g_peer.keys.size());
    const std::string path = "/dev/shm/zzv_peer64_" + std::to_string(getpid()) + "_" + key;
    const cv::Mat &m = img.mat;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return g_peer.keys[&img] = "";
    // Noted before writing, so that StopPeer64 also removes a partly written file.
    g_peer.files.push_back(path);
    bool ok = true;
    // Rows go out without padding, so the step sent below is just the row's bytes, 4096 * 3 =
    // 12288 for colour.
    for (int y = 0; y < m.rows && ok; ++y) ok = std::fwrite(m.ptr(y), m.elemSize(), m.cols, f) == size_t(m.cols);
    // fclose comes first so that it runs even after a failed write; it also reports errors in
    // flushing buffered data.
    ok = std::fclose(f) == 0 && ok;
    const std::string request = "image " + key + " " + path + " " + std::to_string(m.rows) + " " +
                                std::to_string(m.cols) + " " + std::to_string(m.type()) + " " +
                                std::to_string(m.cols * m.elemSize());
    if (!ok || Ask(request) != "ok") return g_peer.keys[&img] = "";
    return g_peer.keys[&img] = key;
}

}  // namespace

bool StartPeer64(const std::string &path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the parent's ends: holding in[1], it would never see its own stdin
    // end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    const int r = posix_spawn(&g_peer.pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's copy closed, fgets gets end of file if the child exits.
    close(out[1]);
    if (r != 0) {
        close(in[1]);
        close(out[0]);
        g_peer.pid = -1;
        return false;
    }
    g_peer.to = fdopen(in[1], "w");
    g_peer.from = fdopen(out[0], "r");
    return g_peer.to && g_peer.from;
}

double TimePeer64(const Row &row, const Image &img, const Image *second) {
    if (!g_peer.to || !row.peer) return -1;
    const std::string key = KeyOf(img);
    // "-" means no second operand, whereas an empty key means a failed hand-over.
    const std::string other = second ? KeyOf(*second) : "-";
    if (key.empty() || other.empty()) return -1;
    const std::string answer = Ask("time " + key + " " + other + " " + row.name);
    if (answer.empty() || answer == "-") return -1;
    return std::atof(answer.c_str());
}

void StopPeer64() {
    if (g_peer.to) {
        // The peer exits on quit without answering, so Ask returns at end of file.
        Ask("quit");
        std::fclose(g_peer.to);
        std::fclose(g_peer.from);
        g_peer.to = g_peer.from = nullptr;
    }
    if (g_peer.pid > 0) waitpid(g_peer.pid, nullptr, 0);
    g_peer.pid = -1;
    for (const std::string &f : g_peer.files) std::remove(f.c_str());
    g_peer.files.clear();
}

}  // namespace bench
