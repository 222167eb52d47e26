/*
 * Carries a filter command to the worker inside an ordinary frame. Packing copies the strings into
 * a heap record and hands it to a reference-counted buffer in buf[0], so releasing the frame
 * releases the command. Execution checks the frame's opaque mark before it reads buf[0] as a
 * record, then sends the command at once or queues it by time.
 */
#include "tools/filter/filter_command.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "filter/filter.h"
#include "tools/filter/filtergraph.h"
#include "tools/frame_data.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"

namespace {

constexpr int kReplySize = 4096;

struct CommandRecord {
    char *target, *command, *arg;
    double time;
    int all;
};

// Also runs on a half-filled record after a failed copy, so it relies on the zeroed allocation and
// on mem_free accepting null.
void free_record(void *, uint8_t *data)
{
    auto *r = reinterpret_cast<CommandRecord *>(data);
    mem_free(r->target);
    mem_free(r->command);
    mem_free(r->arg);
    mem_free(r);
}

} // namespace

int filter_command_pack(Frame *frame, double time, const char *target, const char *command,
                        const char *arg, int all)
{
    auto *r = static_cast<CommandRecord *>(mem_allocz(sizeof(CommandRecord)));
    if (!r)
        return -ENOMEM;
    r->target = mem_strdup(target);
    r->command = mem_strdup(command);
    r->arg = mem_strdup(arg ? arg : "");
    r->time = time;
    r->all = all;
    BufferRef *buf = r->target && r->command && r->arg
                         ? buffer_create(reinterpret_cast<uint8_t *>(r), sizeof *r, free_record,
                                         nullptr, 0)
                         : nullptr;
    if (!buf) {
        free_record(nullptr, reinterpret_cast<uint8_t *>(r));
        return -ENOMEM;
    }
    // The frame is emptied only once the buffer exists, so on -ENOMEM it is left as it was.
    frame_unref(frame);
    frame->buf[0] = buf;
    frame->opaque = reinterpret_cast<void *>(FRAME_OPAQUE_SEND_COMMAND);
    return 0;
}

void filter_command_execute(FilterGraph *fg, const Frame *frame)
{
    if (reinterpret_cast<intptr_t>(frame->opaque) != FRAME_OPAQUE_SEND_COMMAND || !frame->buf[0])
        return;
    const auto *r = reinterpret_cast<const CommandRecord *>(frame->buf[0]->data);
    if (!fg->graph)
        return;
    // A negative time means now, with CMD_FLAG_ONE unless `all` is set. Time 0 or later goes to
    // the graph's queue, which takes only `all` commands.
    if (r->time < 0) {
        char reply[kReplySize] = "";
        int ret = graph_send_command(fg->graph, r->target, r->command, r->arg, reply,
                                     sizeof reply, r->all ? 0 : CMD_FLAG_ONE);
        fprintf(stderr, "Command reply for stream %d: ret:%d res:\n%s", fg->index, ret, reply);
        return;
    }
    if (!r->all) {
        log_message(fg, LOG_ERROR,
                    "Queuing commands only on filters supporting the specific command is "
                    "unsupported\n");
        return;
    }
    int ret = graph_queue_command(fg->graph, r->target, r->command, r->arg, 0, r->time);
    if (ret < 0)
        fprintf(stderr, "Queuing command failed with error %s\n", zm::err_str(ret).text);
}
