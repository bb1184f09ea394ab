// The extension module quorvela_velunda. Classes join the module as the layers beneath them are
// built; for now it carries the package version and an empty export list.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(quorvela_velunda, m) {
  m.attr("__all__") = nb::list();
  m.attr("__version__") = QV_VERSION;
}
