// First run: a plain message streams in, then a message that needs an approval.
e2e.run("phase1", async () => {
  await e2e.send("hello from the end to end test");
  const streamed = await e2e.reply("hello from the end to end test");
  if (!streamed) throw new Error("the reply appeared at once; no streamed text was seen");
  e2e.log("reply streamed");
  await e2e.sleep(500);
  await e2e.shot("finished");

  await e2e.send("please approve this echo");
  await e2e.waitFor(() => document.querySelector("section.prompt-card"), "the approval card");
  e2e.log("approval pending");
  await e2e.sleep(500);
  await e2e.shot("approval");
  const accept = await e2e.waitFor(() => {
    // Looked up afresh: the card may have been drawn again since it appeared.
    const b = document.querySelector('section.prompt-card button[data-decision="accept"]');
    return b && !b.disabled ? b : null;
  }, "the accept button");
  accept.click();
  await e2e.reply("please approve this echo");
  await e2e.waitFor(() => !document.querySelector("section.prompt-card"), "the approval card to close");
  e2e.log("approval answered");
});
