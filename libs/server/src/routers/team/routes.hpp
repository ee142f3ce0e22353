#pragma once
// The routes of the team group, one module each; the group's router adds them in its
// order and tags them "Teams".
#include "server/http.hpp"
#include "server/openapi.hpp"

namespace server::routers::teams {

struct Route {
  Operation operation;
  Handler handler;
};

namespace get { Route route(); }          // GET "/info/{team_id}"
namespace update { Route route(); }       // PUT "/update/{team_id}"
namespace delete_ { Route route(); }      // DELETE "/delete/{team_id}"
namespace list { Route route(); }         // GET "/list"
namespace new_ { Route route(); }         // POST "/new"
namespace invite_user { Route route(); }  // POST "/{team_id}/add/user"
namespace remove_user { Route route(); }  // DELETE "/{team_id}/delete/user/{user_id}"
namespace members { Route route(); }      // GET "/{team_id}/members"

}  // namespace server::routers::teams
