#pragma once

// How agents, the server and dovractl talk about agents (service "org.freedesktop.Dovra" is the
// server, see dovraprotocol.h).
//
// On the server, /Resource, interface "org.freedesktop.Dovra.Resource":
//   registerAgent(s identifier, b isResource) -> b managed
//        the caller's connection becomes the agent's address until it leaves the bus or another
//        connection registers the same identifier. Only the owner of the agent's service name
//        registers. managed: this server's agent manager runs an instance of the identifier; an
//        agent not started by this server (its DOVRA_AGENT_MANAGED differs from the reply's
//        sender) then leaves, so that the server's own instance, waiting for the name, serves
//   startAgent(s identifier)
//        the agent manager starts the installed agent; an error when none is installed under
//        that identifier, when its process or another instance runs, or without agent manager
//   collectionsRetrieved(s resource, ay collections) -> ay collections
//        makes the resource's collections match the list (Protocol::encodeCollections), matched by
//        remote identifier: a listed collection keeps its identifier and links, an unlisted one
//        is removed with its items and links; answers the resource's collections as stored
//   itemsRetrievedIncremental(s resource, x collection, ay changed, ax removed)
//        changed records with an identifier are modified, without one they are created in the
//        collection; removed items are deleted; two empty lists change nothing
//   listAgents() -> s
//        a JSON array, one object per known agent: "identifier", "service" (bus address or ""),
//        "registered" (bool), "resource" (bool), "managed" (bool, started by the agent manager),
//        "state": "running" (an instance owns the agent's service name), "waiting" (the manager's
//        instance runs and waits for the name), else what the manager knows ("stopped",
//        "crashed", "gave up") or "not running"; "pid" of the name's owner (0: none), "byHand"
//        (the owner is not the manager's instance), "waitingPid" (the manager's instance that
//        waits, when there is one), and for managed agents "name", "restarts", "exec"
//   agentService(s identifier) -> s   the agent's bus address; an error when it is not registered
//
// On every agent's own connection, /DovraAgentControl, "org.freedesktop.Dovra.AgentControl":
//   setOnline(b), isOnline() -> b, quit(), identifier() -> s, agentName() -> s, needsNetwork() -> b
// On every resource, /DovraResourceControl, "org.freedesktop.Dovra.ResourceControl":
//   synchronizeCollectionTree()
//   synchronizeCollection(x collection)       asks the resource for the items of the collection
//   retrieveItems(ax items, as parts) -> b
namespace Dovra {
namespace AgentProtocol {

inline constexpr char ResourcePath[] = "/Resource";
inline constexpr char ResourceInterface[] = "org.freedesktop.Dovra.Resource";
inline constexpr char ControlPath[] = "/DovraAgentControl";
inline constexpr char ControlInterface[] = "org.freedesktop.Dovra.AgentControl";
inline constexpr char ResourceControlPath[] = "/DovraResourceControl";
inline constexpr char ResourceControlInterface[] = "org.freedesktop.Dovra.ResourceControl";

inline constexpr char ErrorNoSuchAgent[] = "org.freedesktop.Dovra.Error.NoSuchAgent";
inline constexpr char ErrorAgentRunning[] = "org.freedesktop.Dovra.Error.AgentRunning";

} // namespace AgentProtocol
} // namespace Dovra
