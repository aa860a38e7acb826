/*
 * Calls end_runs_with_process before run_report, whose result becomes the exit status.
 */
#include "driver/driver.h"
#include "report/report.h"

int main(int argc, char **argv)
{
    end_runs_with_process();
    return run_report(argc, argv);
}
