#pragma once

// One plugin loaded in the helper process, behind the little the block loop
// needs: its audio buffers (one per port, a block long), a run, the latency
// it reports.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins/plugin_info.h"

namespace sq::host {

class TLoadedPlugin {
public:
    virtual ~TLoadedPlugin() = default;
    uint32_t Inputs() const { return static_cast<uint32_t>(In.size()); }
    uint32_t Outputs() const { return static_cast<uint32_t>(Out.size()); }
    float* Input(uint32_t k) { return In[k].data(); }
    const float* Output(uint32_t k) const { return Out[k].data(); }
    /** Runs frames ≤ the block length the plugin was loaded with. */
    virtual void Run(uint32_t frames) = 0;
    /** The latency the plugin reports now, in frames; negative when it reports none. */
    virtual float Latency() const = 0;

    std::vector<std::vector<float>>& InBuffers() { return In; }
    std::vector<std::vector<float>>& OutBuffers() { return Out; }

protected:
    std::vector<std::vector<float>> In, Out;
};

/** Why a load failed: a TPluginNote key ("LoadFailed", "MissingFeature",
 *  "UnsupportedPort", "BrokenMetadata", "NotFound") and what was said. */
struct TLoadFailure {
    std::string Key, Detail;
};

using TControls = std::vector<std::pair<uint32_t, float>>;

std::unique_ptr<TLoadedPlugin> LoadLV2(const std::string& uri, const std::string& bundle, double rate, uint32_t block,
                                       const std::string& preset, const TControls& controls, TLoadFailure& failure);
std::unique_ptr<TLoadedPlugin> LoadLADSPA(const std::string& library, uint32_t index, double rate, uint32_t block,
                                          const TControls& controls, TLoadFailure& failure);

/** The descriptions of every plugin found, with notes on those left out;
 *  before each library or plugin is looked at, emit(path) names it. */
void ScanLV2(const std::vector<std::string>& skip, std::vector<TPluginInfo>& plugins, std::vector<TPluginNote>& notes,
             void (*emit)(const std::string&));
void ScanLADSPA(const std::vector<std::string>& skip, std::vector<TPluginInfo>& plugins,
                std::vector<TPluginNote>& notes, void (*emit)(const std::string&));

}  // namespace sq::host
