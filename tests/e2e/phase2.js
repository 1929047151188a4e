// After a restart: the conversation of the first run is shown again.
e2e.run("phase2", async () => {
  const texts = ["hello from the end to end test", "please approve this echo"];
  await e2e.waitFor(() => {
    const users = e2e.messages("user").map((m) => m.textContent || "");
    const replies = e2e.messages("assistant").map((m) => m.textContent || "");
    return texts.every((t) => users.some((u) => u.includes(t)) && replies.some((r) => r.includes(t)));
  }, "the restored conversation");
  e2e.log("conversation restored");
});
