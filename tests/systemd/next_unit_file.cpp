// The unit of a later version, for the suite's upgrade test: linked into a
// second build of the service in place of the unit text of this one, it
// writes the same unit with one more directive.

#define UnitFileText UnitFileTextOfThisVersion
#include "service/unit_file.cpp"
#undef UnitFileText

namespace vela::service {

std::string UnitFileText(std::string_view display_name,
                         std::string_view executable_path) {
  std::string text = UnitFileTextOfThisVersion(display_name, executable_path);
  text.insert(text.find("\n[Install]"), "Environment=VELA_NEXT_UNIT=1\n");
  return text;
}

}  // namespace vela::service
