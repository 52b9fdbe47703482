// The tag writer on real files of each kind made by ffmpeg: BPM, key and
// marks go through the worker into the files, read back the same with
// python3-mutagen, and the audio, the mode and the folder stay as they were.
#include <sys/stat.h>

#include <thread>

#include "core/settings/records/ui_settings.hpp"
#include "library/tagging/tag_writer.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

namespace {

using namespace ks_test;
using namespace ks_library::tagging;
using ks_library::TagState;

struct WorkerKindCase {
    const char* ext;
    const char* bpm;     // the decimal (or, in ID3, the only) tempo item for 127.5 BPM
    const char* rating;  // 3 stars as the kind stores them
};

class WorkerOnFiles : public ::testing::TestWithParam<WorkerKindCase> {};

TEST_P(WorkerOnFiles, BpmKeyAndMarksReachTheFile) {
    const WorkerKindCase& c = GetParam();
    TempDir dir;
    const fs::path file = make_audio(dir.path(), "song", c.ext);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    const auto before = ks_library::tags::audio_fingerprint(file);
    ASSERT_TRUE(before) << before.error().display();

    auto [job_tx, job_rx] = ks_core::make_channel<TagJob>();
    auto [result_tx, result_rx] = ks_core::make_channel<TagResult>();
    FileTagRoutines routines;
    job_tx.send(WriteAnalysis{true, 127.5, file, 7, 21, false, ks_core::settings::KeyNotation::Camelot});
    job_tx.send(WriteMarks{file, 7, Marks{3, 7}});
    job_tx.reset();
    std::thread worker([&, jobs = std::move(job_rx), results = std::move(result_tx)]() mutable {
        run_tag_writer(jobs, std::move(results), nullptr, nullptr, routines);
    });
    worker.join();

    std::optional<TagResult> r;
    ASSERT_EQ(result_rx.try_recv(r), ks_core::RecvStatus::Message);
    const auto analysis = std::get<AnalysisDone>(*r);
    EXPECT_EQ(analysis.state, TagState::written());
    ASSERT_EQ(result_rx.try_recv(r), ks_core::RecvStatus::Message);
    const auto marks = std::get<MarksDone>(*r);
    EXPECT_TRUE(marks.outcome.written) << marks.outcome.error;
    EXPECT_EQ(marks.outcome.stamp, file_stamp(file));
    EXPECT_EQ(marks.outcome.stamp->size, static_cast<std::int64_t>(fs::file_size(file)));

    const auto j = mutagen_read(file);
    EXPECT_EQ(json_text(j, "bpm"), c.bpm) << j.dump();
    EXPECT_EQ(json_text(j, "key"), "8A");
    EXPECT_EQ(json_text(j, "rating"), c.rating);
    EXPECT_EQ(json_text(j, "intensity"), "(7) Groovy");

    // The file's values now agree with the analysis: a second unforced job writes nothing.
    EXPECT_EQ(std::get<AnalysisDone>(run_job(WriteAnalysis{true, 127.6, file, 7, 21, false, ks_core::settings::KeyNotation::Camelot}, routines)).stamp,
              std::nullopt);

    EXPECT_EQ(ks_library::tags::audio_fingerprint(file), before);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{file.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkerOnFiles,
                         ::testing::Values(WorkerKindCase{"mp3", "128", "128"},
                                           WorkerKindCase{"flac", "127.50", "60"},
                                           WorkerKindCase{"m4a", "127.50", "60"},
                                           WorkerKindCase{"ogg", "127.50", "60"}),
                         [](const auto& info) { return std::string(info.param.ext); });

}  // namespace
