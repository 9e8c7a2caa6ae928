// The job the convert page makes for a dropped file, with the target format
// the program starts with ("Auto" .MP4): what the benches that run jobs as
// the program does queue.
#pragma once

#include <memory>
#include <string>

#include "jobs/conver_task.h"

namespace bench {

inline std::unique_ptr<jobs::TFileConverTask> PageJob(const std::string& AInput, const std::string& AOutPath) {
    auto job = std::make_unique<jobs::TFileConverTask>();
    job->addInput(AInput);
    job->SetOutPath(AOutPath);
    jobs::TCustomFmt& fmt = job->FormatOpt();
    fmt.Title = "Auto";
    fmt.Ext = ".MP4";
    fmt.enableVideo = fmt.enableAudio = true;
    return job;
}

} // namespace bench
