#include "scan.h"

#include <csignal>
#include <cstring>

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
