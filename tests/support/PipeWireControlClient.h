#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

// A PipeWire client of a camera node's controls, behaving as OBS Studio's
// PipeWire camera source does (plugins/linux-pipewire/camera-portal.c): it
// finds the node in the registry by node.name, binds it, and whenever the
// node's info says a readable param changed, enumerates that param again and
// takes the new list once a round trip confirms it; it sets controls with
// pw_node_set_param(SPA_PARAM_Props) holding one property per control, an Int
// for a slider and a Bool for a check box. Beyond OBS it keeps every Props it
// is given, to watch changes made elsewhere. Its own connection and loop
// thread, as another program's.
class PipeWireControlClient {
public:
    // One PropInfo entry as OBS reads it: the id, the description (OBS's key
    // and label), the type's choice (first value the default).
    struct Control {
        uint32_t id = 0;
        std::string name, description;
        bool isSwitch = false;
        int def = 0, min = 0, max = 0, step = 0;
        uint32_t choice = 0;  // SPA_CHOICE_*
    };
    // A property to set and the pod type it goes as.
    struct Set {
        enum Type { Bool, Int, Long, Float, Double } type;
        uint32_t id;
        double value;
    };

    explicit PipeWireControlClient(std::string node) : nodeName(std::move(node)) {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("control-client", nullptr);
        pw_thread_loop_lock(loop);
        pw_thread_loop_start(loop);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        core = pw_context_connect(context, nullptr, 0);
        if (core) {
            registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
            registryEvents.global = &PipeWireControlClient::onGlobal;
            registryEvents.global_remove = &PipeWireControlClient::onGlobalRemove;
            registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        }
        pw_thread_loop_unlock(loop);
    }
    ~PipeWireControlClient() {
        pw_thread_loop_lock(loop);
        unbind();
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) pw_core_disconnect(core);
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }
    PipeWireControlClient(const PipeWireControlClient&) = delete;
    PipeWireControlClient& operator=(const PipeWireControlClient&) = delete;

    bool connected() const { return core != nullptr; }

    // The node's controls as last listed; empty until it is found and listed.
    std::vector<Control> controls() {
        std::lock_guard<std::mutex> lock(mutex);
        return listed;
    }
    // The node's Props as last listed: property id -> value (a Bool as 0 or 1).
    std::map<uint32_t, double> props() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
    // How many Props lists have arrived.
    int propsListed() {
        std::lock_guard<std::mutex> lock(mutex);
        return propsUpdates;
    }
    // Waits until condition(controls, props) holds; false after the timeout.
    template <class Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return condition(listed, values); });
    }
    bool waitForControls(std::chrono::milliseconds timeout) {
        return waitFor([](const std::vector<Control>& c, const std::map<uint32_t, double>& p) {
            return !c.empty() && !p.empty();
        }, timeout);
    }

    // pw_node_set_param(SPA_PARAM_Props) with these properties, in order;
    // false when the node is not bound.
    bool set(const std::vector<Set>& sets) {
        pw_thread_loop_lock(loop);
        bool sent = false;
        if (node) {
            uint8_t buffer[1024];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
            spa_pod_frame frame;
            spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
            for (const Set& s : sets) {
                spa_pod_builder_prop(&b, s.id, 0);
                switch (s.type) {
                    case Set::Bool: spa_pod_builder_bool(&b, s.value != 0); break;
                    case Set::Int: spa_pod_builder_int(&b, static_cast<int32_t>(s.value)); break;
                    case Set::Long: spa_pod_builder_long(&b, static_cast<int64_t>(s.value)); break;
                    case Set::Float: spa_pod_builder_float(&b, static_cast<float>(s.value)); break;
                    case Set::Double: spa_pod_builder_double(&b, s.value); break;
                }
            }
            const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
            sent = pod && pw_node_set_param(node, SPA_PARAM_Props, 0, pod) >= 0;
        }
        pw_thread_loop_unlock(loop);
        return sent;
    }

private:
    // Params of one id being listed: the enumeration's sequence number and
    // what came back for it.
    struct Listing {
        int seq = 0;
        std::vector<std::vector<uint8_t>> params;
    };

    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t version,
                         const spa_dict* props) {
        auto* self = static_cast<PipeWireControlClient*>(data);
        if (self->node || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        if (!name || self->nodeName != name) return;
        self->nodeId = id;
        self->node = static_cast<pw_node*>(pw_registry_bind(self->registry, id, type, version, 0));
        if (!self->node) return;
        self->nodeEvents.version = PW_VERSION_NODE_EVENTS;
        self->nodeEvents.info = &PipeWireControlClient::onNodeInfo;
        self->nodeEvents.param = &PipeWireControlClient::onNodeParam;
        self->proxyEvents.version = PW_VERSION_PROXY_EVENTS;
        self->proxyEvents.done = &PipeWireControlClient::onDone;
        pw_node_add_listener(self->node, &self->nodeListener, &self->nodeEvents, self);
        pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(self->node), &self->proxyListener, &self->proxyEvents,
                              self);
    }
    static void onGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<PipeWireControlClient*>(data);
        if (!self->node || id != self->nodeId) return;
        self->unbind();
        std::lock_guard<std::mutex> lock(self->mutex);
        self->listed.clear();
        self->values.clear();
    }
    void unbind() {
        if (!node) return;
        spa_hook_remove(&nodeListener);
        spa_hook_remove(&proxyListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
        node = nullptr;
        if (info) pw_node_info_free(info);
        info = nullptr;
        listings.clear();
    }

    // As OBS: a param whose flags changed (its serial toggles) is listed again.
    static void onNodeInfo(void* data, const pw_node_info* update) {
        auto* self = static_cast<PipeWireControlClient*>(data);
        self->info = pw_node_info_update(self->info, update);
        if (!self->info || !(update->change_mask & PW_NODE_CHANGE_MASK_PARAMS)) return;
        bool asked = false;
        for (uint32_t i = 0; i < self->info->n_params; ++i) {
            spa_param_info& param = self->info->params[i];
            if (param.user == 0) continue;
            param.user = 0;
            if (param.id != SPA_PARAM_PropInfo && param.id != SPA_PARAM_Props) continue;
            if (!(param.flags & SPA_PARAM_INFO_READ)) continue;
            Listing& listing = self->listings[param.id];
            listing.params.clear();
            listing.seq = pw_node_enum_params(self->node, ++self->enumSeq, param.id, 0, UINT32_MAX, nullptr);
            asked = true;
        }
        if (asked) self->pendingSync = pw_proxy_sync(reinterpret_cast<pw_proxy*>(self->node), self->pendingSync);
    }
    static void onNodeParam(void* data, int seq, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
        auto* self = static_cast<PipeWireControlClient*>(data);
        auto found = self->listings.find(id);
        // A reply to an earlier listing of the same param is stale.
        if (found == self->listings.end() || !param || seq != found->second.seq) return;
        const auto* bytes = reinterpret_cast<const uint8_t*>(param);
        found->second.params.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
    }
    // The round trip after the enumerations: what they gave is the list now.
    static void onDone(void* data, int seq) {
        auto* self = static_cast<PipeWireControlClient*>(data);
        if (seq != self->pendingSync) return;
        std::lock_guard<std::mutex> lock(self->mutex);
        for (auto& [id, listing] : self->listings) {
            if (id == SPA_PARAM_PropInfo) {
                self->listed.clear();
                for (const auto& bytes : listing.params) self->readControl(bytes);
            } else if (id == SPA_PARAM_Props) {
                self->values.clear();
                for (const auto& bytes : listing.params) self->readProps(bytes);
                ++self->propsUpdates;
            }
        }
        self->listings.clear();
        self->changed.notify_all();
    }

    void readControl(const std::vector<uint8_t>& bytes) {
        const auto* pod = reinterpret_cast<const spa_pod*>(bytes.data());
        Control control;
        const char* name = nullptr;
        const char* description = nullptr;
        const spa_pod* type = nullptr;
        if (spa_pod_parse_object(pod, SPA_TYPE_OBJECT_PropInfo, nullptr,
                SPA_PROP_INFO_id, SPA_POD_Id(&control.id),
                SPA_PROP_INFO_name, SPA_POD_OPT_String(&name),
                SPA_PROP_INFO_description, SPA_POD_OPT_String(&description),
                SPA_PROP_INFO_type, SPA_POD_PodChoice(&type)) < 0)
            return;
        control.name = name ? name : "";
        control.description = description ? description : "";
        uint32_t count = 0;
        const spa_pod* value = spa_pod_get_values(type, &count, &control.choice);
        if (count < 1) return;
        if (SPA_POD_TYPE(value) == SPA_TYPE_Bool) {
            control.isSwitch = true;
            control.def = *static_cast<const int32_t*>(SPA_POD_BODY(value)) != 0;
            control.max = 1;
        } else if (SPA_POD_TYPE(value) == SPA_TYPE_Int) {
            const auto* v = static_cast<const int32_t*>(SPA_POD_BODY(value));
            control.def = v[0];
            control.min = count > 1 ? v[1] : v[0];
            control.max = count > 2 ? v[2] : v[0];
            control.step = count > 3 ? v[3] : 0;
        } else {
            return;
        }
        listed.push_back(control);
    }
    void readProps(const std::vector<uint8_t>& bytes) {
        const auto* pod = reinterpret_cast<const spa_pod*>(bytes.data());
        if (!spa_pod_is_object_type(pod, SPA_TYPE_OBJECT_Props)) return;
        const spa_pod_prop* prop;
        SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(pod), prop) {
            bool b;
            int32_t i;
            if (spa_pod_get_bool(&prop->value, &b) == 0) values[prop->key] = b ? 1 : 0;
            else if (spa_pod_get_int(&prop->value, &i) == 0) values[prop->key] = i;
        }
    }

    const std::string nodeName;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_registry_events registryEvents{};

    // On the loop thread.
    pw_node* node = nullptr;
    uint32_t nodeId = 0;
    spa_hook nodeListener{}, proxyListener{};
    pw_node_events nodeEvents{};
    pw_proxy_events proxyEvents{};
    pw_node_info* info = nullptr;
    std::map<uint32_t, Listing> listings;
    int enumSeq = 0;
    int pendingSync = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Control> listed;
    std::map<uint32_t, double> values;
    int propsUpdates = 0;
};
