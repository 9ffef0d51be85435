#include "Bridge.h"

#include <OlvaneClient.hpp>

#include "DeviceText.h"
#include "Log.h"

namespace olvane::mqtt {

namespace {

constexpr int kCommandThreads = 4;

} // namespace

Bridge::Bridge(Config config)
    : config_(std::move(config)), topics_(config_.bridge.baseTopic),
      homeAssistant_(config_.bridge, config_.names, config_.lines, topics_),
      client_(config_.broker, config_.bridge.qos, topics_.bridgeState(),
              {[this] { connected(); }, [this](const MqttClient::Message &m) { received(m); }}),
      workers_(kCommandThreads) {}

Bridge::~Bridge() {
    stop();
}

void Bridge::start() {
    client_.start();
    for (const auto &host : config_.devices.hosts)
        addHost(host);
    if (config_.devices.scan)
        scanner_ = std::thread([this] { scanLoop(); });
}

void Bridge::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Queued commands are dropped and answered while the broker is still
    // there; a worker finishes only the command it is running.
    for (auto &link : links_)
        link->requestStop();
    client_.stop("offline");
    workers_.stop();
    if (scanner_.joinable())
        scanner_.join();
    for (auto &link : links_)
        link->join();
}

void Bridge::addHost(const std::string &host) {
    std::lock_guard lock(mutex_);
    if (stopping_ || hosts_.count(host) != 0)
        return;
    if (links_.size() >= kMaxDevices) {
        log(std::to_string(links_.size()) + " devices served already; " + host + " left out");
        return;
    }
    hosts_.insert(host);
    LinkSettings settings{topics_, config_.bridge.homeAssistant ? &homeAssistant_ : nullptr,
                          client_, std::chrono::milliseconds(config_.bridge.pollMs)};
    links_.push_back(std::make_unique<DeviceLink>(
        host, settings,
        [this](DeviceLink &link, const std::string &serial) { return identified(link, serial); },
        [this](CommandRunner &runner) { workers_.schedule(runner); }));
    links_.back()->start();
}

std::optional<std::string> Bridge::identified(DeviceLink &link, const std::string &serial) {
    std::lock_guard lock(mutex_);
    const auto heldByOther = [&](const std::string &id) {
        const auto owner = byId_.find(id);
        return owner != byId_.end() && owner->second.link != &link;
    };
    for (const auto &[id, owner] : byId_)
        if (owner.serial == serial && owner.link != &link)
            return std::nullopt;
    std::string id = topicId(serial);
    if (heldByOther(id)) {
        // Another serial came first to this id: this one gets a hashed one,
        // the same on every start.
        const std::string first = id;
        id = hashedTopicId(serial);
        if (heldByOther(id)) {
            log(link.host() + ": " + serial + " has the topic id of another device, " + first +
                ", even hashed; leaving it");
            return std::nullopt;
        }
        log(link.host() + ": " + serial + " has the topic id of another device, " + first +
            "; published as " + id);
    }
    // A host that now answers with another serial serves only that one.
    std::erase_if(byId_, [&](const auto &entry) { return entry.second.link == &link; });
    byId_.emplace(id, Owner{&link, serial});
    return id;
}

void Bridge::connected() {
    for (const auto &filter : topics_.commandFilters())
        client_.subscribe(filter);
    if (config_.bridge.homeAssistant)
        client_.subscribe(homeAssistant_.statusTopic());
    // The availability the broker kept: an "online" from before that no
    // device of this bridge confirms is put right.
    client_.subscribe(topics_.availabilityFilter(), false);
    client_.publish(topics_.bridgeState(), "online", true);
    std::lock_guard lock(mutex_);
    for (auto &link : links_)
        link->publishAll();
}

void Bridge::received(const MqttClient::Message &message) {
    if (config_.bridge.homeAssistant && message.topic == homeAssistant_.statusTopic()) {
        if (message.payload == "online") {
            std::lock_guard lock(mutex_);
            for (auto &link : links_)
                link->publishAll();
        }
        return;
    }
    if (const auto id = topics_.availabilityId(message.topic)) {
        if (message.retained && message.payload == "online")
            staleOnline(*id);
        return;
    }
    const auto parsed = topics_.parseCommand(message.topic);
    if (!parsed)
        return;
    DeviceLink *link = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto it = byId_.find(parsed->id);
        if (it == byId_.end())
            return;
        link = it->second.link;
    }
    auto command = parseCommand(*parsed, message.payload, message.retained, link->ranges());
    if (const auto *refusal = std::get_if<Refusal>(&command)) {
        client_.publish(topics_.error(parsed->id), errorPayload(*refusal), false);
        return;
    }
    link->submit(std::get<Command>(std::move(command)));
}

void Bridge::staleOnline(const std::string &id) {
    std::lock_guard lock(mutex_);
    const auto owner = byId_.find(id);
    if (owner != byId_.end()) {
        owner->second.link->confirmOffline();
        return;
    }
    // No link serves it (yet): under the lock, so a link that identifies it
    // next publishes its "online" after this.
    client_.publish(topics_.availability(id), "offline", true);
}

void Bridge::scanLoop() {
    while (true) {
        const auto scan = client::scanHosts();
        if (scan.code != 0)
            log("scan failed with " + std::to_string(scan.code));
        for (const auto &host : scan.hosts)
            addHost(host);
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(config_.devices.scanEverySeconds),
                           [this] { return stopping_; }))
            return;
    }
}

} // namespace olvane::mqtt
