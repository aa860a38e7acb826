#include "util/util.h"

#include <cstdio>
#include <ctime>

static int timer_running[5];
static double timer_start[5];
static double timer_total[5];

// Null while the timers read the wall clock.
static double (*timer_clock)();

// Whole milliseconds only, so that every interval is a whole number of them.
static double wall_clock()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) +
           static_cast<double>(now.tv_nsec / 1000000) / 1000.0;
}

static double read_clock()
{
    return timer_clock != nullptr ? timer_clock() : wall_clock();
}

void set_timer_clock(double (*clock)())
{
    timer_clock = clock;
}

// Adds the interval since the slot's start and stops it.
static double stop(unsigned int number)
{
    timer_total[number] = (read_clock() - timer_start[number]) + timer_total[number];
    timer_running[number] = 0;
    return timer_total[number];
}

double my_timer(unsigned int number, int operation)
{
    if (number > 4) {
        std::fprintf(stderr, "my_timer(): invalid timer number.\n");
        return 0.0;
    }
    switch (operation) {
    case 0:
        timer_total[number] = 0.0;
        timer_start[number] = read_clock();
        timer_running[number] = 1;
        return 0.0;
    case 1:
        if (timer_running[number] != 0)
            return stop(number);
        timer_start[number] = read_clock();
        timer_running[number] = 1;
        return 0.0;
    case 2:
        // A stopped slot keeps its total: adding the time since an old start
        // again would count it twice, and a never-started slot would gain the
        // whole epoch.
        if (timer_running[number] != 0)
            return stop(number);
        return timer_total[number];
    default:
        std::fprintf(stderr, "my_timer(): invalid timer operation.\n");
        return 0.0;
    }
}
