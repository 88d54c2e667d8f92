// Conversion of a phase list into a breakpoint list (see McPlanner.h).
#include "McPlanner.h"

void mcSegListToTimes(McSegList* list, double /*startValue*/, double endValue, int integrate)
{
    const int n = list->count;
    if (n < 0 || (integrate != 0 ? n + 1 : 2 * n + 1) > kMcSegCap)
        return;
    double total = 0.0;
    for (int k = 0; k < n; ++k)
        total += list->seg[k].t;
    McSeg* seg = list->seg;
    if (integrate != 0) {
        // Jerk form: entry k becomes the start of phase k with the acceleration there,
        // computed backwards from the end acceleration.
        seg[n] = McSeg{total, endValue};
        double x = endValue;
        double time = total;
        for (int k = n - 1; k >= 0; --k) {
            x = x - seg[k].val * seg[k].t;
            time = time - seg[k].t;
            seg[k] = McSeg{time, x};
        }
        list->count = n + 1;
    } else {
        // Acceleration form: each phase becomes a pair of breakpoints of its acceleration.
        // Working from the last phase down grows the list in place without overwriting an
        // entry still to be read.
        seg[2 * n] = McSeg{total, 0.0};
        double time = total;
        for (int k = n - 1; k >= 0; --k) {
            const McSeg p = seg[k];
            seg[2 * k + 1] = McSeg{time, p.val};
            time = time - p.t;
            seg[2 * k] = McSeg{time, p.val};
        }
        list->count = 2 * n + 1;
    }
}
