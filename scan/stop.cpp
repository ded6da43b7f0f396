/*
 * Turns SIGINT, SIGTERM and SIGHUP into stopping, which holds the signal's number, and passes
 * SIGTERM on to childpid when it is set; teststop stops the process at a point named in
 * QUORRAL_TESTSTOP.
 */
#include "scan.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

volatile sig_atomic_t stopping = 0;
volatile sig_atomic_t childpid = 0;

static void onstop(int sig)
{
    stopping = sig;
    if (childpid > 0)
        kill(childpid, SIGTERM);
}

void catchstops()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onstop;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait for the converter returns, and the stop is seen.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &sa, nullptr);
}

void teststop(const char *point)
{
    const char *t = getenv("QUORRAL_TESTSTOP");
    size_t n = strlen(point);
    if (!t || strncmp(t, point, n) != 0 || (t[n] != 0 && t[n] != ':'))
        return;
    // With point p, "p:TERM" sends SIGTERM, while "p" alone or an unknown signal name sends
    // SIGKILL.
    const char *sig = t[n] ? t + n + 1 : "KILL";
    int s = strcmp(sig, "INT") == 0 ? SIGINT : strcmp(sig, "TERM") == 0 ? SIGTERM
          : strcmp(sig, "HUP") == 0 ? SIGHUP : SIGKILL;
    kill(getpid(), s);
}
