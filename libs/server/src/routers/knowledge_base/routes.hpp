#pragma once
// The routes of the knowledge-base group, one module each; the group's router adds them
// in its order and tags them.
#include "server/openapi.hpp"

namespace server::routers::knowledge_bases {

namespace update { Route route(); }        // PUT "/update/{knowledge_base_id}"
namespace delete_ { Route route(); }       // DELETE "/delete/{knowledge_base_id}"
namespace get { Route route(); }           // GET "/info/{knowledge_base_id}"
namespace new_ { Route route(); }          // POST "/new"
namespace get_list { Route route(); }      // GET "/list"
namespace delete_batch { Route route(); }  // DELETE "/delete_batch"


}  // namespace server::routers::knowledge_bases
