#include "report/report.h"

int main(int argc, char **argv)
{
    return run_report(argc, argv);
}
