/*
 * Runs blockmotion as a whole process; the flag, set first, lets end_run skip stopping the pool.
 */
#include "driver/driver.h"

int main(int argc, char **argv)
{
    end_runs_with_process();
    return run_blockmotion(argc, argv);
}
