#include "run/preflight.h"

#include <string>

#include "base/number_text.h"
#include "plan/point.h"
#include "run/limits.h"

void warn_before_runs(const scan_settings& s, const machine_record& m,
                      const std::vector<grid_point>& points, std::ostream& err) {
  if (s.repeat < 6)
    err << "scalescan: note: with " << s.repeat << (s.repeat == 1 ? " run" : " runs")
        << " per point there is no 95% confidence interval of the median (6 or more are "
           "needed); its columns stay empty\n";
  if (machine_busy(m))
    err << "scalescan: warning: the machine is busy (load average " << finite_fixed(m.load->one, 2)
        << " with " << finite_fixed(m.usable_cpus, 2)
        << " usable CPUs); figures may be unsteady\n";
  const widest_point widest = find_widest_point(s.program, points);
  const std::string limit = limit_text(m, pids_watch{}, widest.tasks, 0);
  if (!limit.empty())
    err << "scalescan: warning: " << widest.label << " needs " << widest.tasks
        << " threads or processes at once: " << limit << "\n";
}
