/*
 * Fills the mutable hint cache through a once-flag, so later calls return the same map.
 */
#include "core/document/preparer.h"

namespace quorvela::core::inline document {

const xml::XmlHintMap& PreparedSchema::xml_hints() const {
  xml_once_.call([this] { xml_hints_ = xml::build_xml_hints(source_schema); });
  return xml_hints_;
}

}  // namespace quorvela::core::document
