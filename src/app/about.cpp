/*
 * Fills the About box from the context, prefixing the title with "About ".
 */
#include "app/about.hpp"

namespace orvi {

AboutInfo about_info(const AppContext& context) {
  return {"About " + context.product_name, context.product_name, context.version,
          "Sound-to-light controller: live audio to OSC"};
}

}  // namespace orvi
