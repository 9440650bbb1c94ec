#pragma once
// What a refused message may not change in a network race client, as one text to compare.
#include <sstream>
#include <string>

#include "race/net/net_race_client.h"
#include "tests/race/net/net_hub.h"

namespace nettest {

inline std::string Digest(const CNetRaceClient& c, const HubNetwork& net) {
  std::ostringstream o;
  for (std::uint32_t id = 0; id < kNetMaxPlayers; ++id) {
    o << c.aiQueueLength[id] << '/' << c.aiHighestFrame[id] << ':';
    for (const stNetQueued& q : c.asQueues[id])
      o << q.sMessage.dwFrame << ',' << int(q.sMessage.bFlags) << ',' << InputWordBits(q.sMessage.sInput) << ','
        << q.bSendTimed << ';';
  }
  for (std::int32_t f : c.aiQuitFrame) o << f << ' ';
  o << c.dwCurrentFrame << ' ' << c.dwConfirmedFrame << ' ' << c.iExpectedPlayers << ' ' << int(c.bSessionLost) << ' '
    << net.sent.size() << ' ' << net.barriers;
  return o.str();
}

}  // namespace nettest
