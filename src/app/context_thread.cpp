/*
 * Runs a context builder on its own thread with a kContextThreadStack stack and waits for it. A
 * failed thread start or a thrown exception becomes an error message.
 */
#include "app/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace orvi {
namespace {

struct Job {
  std::function<AppContext()> build;
  std::optional<AppContext> context;
  std::string error;
};

void* run_job(void* p) {
  auto* job = static_cast<Job*>(p);
  try {
    // Exceptions are caught here, so none leaves the thread; the message goes back through the
    // job.
    job->context = job->build();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

Expected<AppContext> build_context_on_thread(std::function<AppContext()> build) {
  Job job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "orvi-context");
  // The join must come before reading the job, since the job lives on this stack and the thread
  // writes into it.
  pthread_join(thread, nullptr);
  if (!job.context) return fail("failed to create the application context: " + job.error);
  return std::move(*job.context);
}

}  // namespace orvi
