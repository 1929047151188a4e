// An approval or question waiting for the user, answered through ResolvePrompt.
import { createSignal, For, Show } from "solid-js";
import { createStore } from "solid-js/store";
import type { Json } from "../../bridge/state";
import { Value } from "../../i18n/values";
import { APPROVAL_DECISIONS, questionAnswerText } from "./answers";

export interface PromptCardProps {
  prompt: Json;
  resolve: (id: string, decision: string, text: string) => Promise<unknown>;
  errorText: (err: unknown) => string;
}

export function PromptCard(props: PromptCardProps) {
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const [answers, setAnswers] = createStore<Record<string, string[]>>({});
  const isQuestion = () => props.prompt.kind === "request_user_input";
  const questions = (): Json[] => (Array.isArray(props.prompt.questions) ? props.prompt.questions : []);
  const questionKey = (q: Json) => q.id || props.prompt.callId || props.prompt.id;

  const send = async (decision: string, text = "") => {
    if (busy()) return;
    setBusy(true);
    setError("");
    try {
      await props.resolve(props.prompt.id, decision, text);
    } catch (err) {
      setError(props.errorText(err) || "处理审批失败");
    } finally {
      setBusy(false);
    }
  };
  const submitAnswers = () => {
    const text = questionAnswerText(answers);
    if (!text) {
      setError("请先回答问题");
      return;
    }
    void send("accept", text);
  };

  return (
    <section class="prompt-card" data-prompt-id={props.prompt.id} data-kind={props.prompt.kind} aria-busy={busy()}>
      <header>
        <strong>{props.prompt.title || (isQuestion() ? "需要你的回答" : "需要你的审批")}</strong>
        <Show when={props.prompt.riskLevel}>
          <span class="badge badge--warning">
            <span>风险</span> <Value of={props.prompt.riskLevel} />
          </span>
        </Show>
      </header>
      <Show when={props.prompt.message}>
        <p class="prompt-card__message">{props.prompt.message}</p>
      </Show>
      <Show when={props.prompt.diff}>
        <details class="prompt-card__diff" open>
          <summary>
            <code>{props.prompt.diffPath || "diff"}</code>
          </summary>
          <pre class="diff">{props.prompt.diff}</pre>
        </details>
      </Show>
      <Show
        when={isQuestion()}
        fallback={
          <div class="prompt-card__actions">
            <For each={APPROVAL_DECISIONS}>
              {(d) => (
                <button type="button" data-decision={d.token} disabled={busy()} onClick={() => void send(d.token)}>
                  {d.label}
                </button>
              )}
            </For>
          </div>
        }
      >
        <form
          class="prompt-card__questions"
          onSubmit={(e) => {
            e.preventDefault();
            submitAnswers();
          }}
        >
          <For each={questions()}>
            {(q) => (
              <fieldset data-question-id={questionKey(q)}>
                <legend>{q.header || q.question}</legend>
                <Show when={q.header}>
                  <p>{q.question}</p>
                </Show>
                <For each={q.options ?? []}>
                  {(o: Json) => (
                    <label class="option">
                      <input
                        type="radio"
                        name={`q-${props.prompt.id}-${questionKey(q)}`}
                        value={o.label}
                        checked={answers[questionKey(q)]?.[0] === o.label}
                        onChange={() => setAnswers(questionKey(q), [o.label])}
                      />
                      <span>{o.label}</span>
                      <Show when={o.description}>
                        <span class="muted"> {o.description}</span>
                      </Show>
                    </label>
                  )}
                </For>
                <input
                  type="text"
                  class="option-text"
                  placeholder="其他回答"
                  onInput={(e) => setAnswers(questionKey(q), [e.currentTarget.value])}
                />
              </fieldset>
            )}
          </For>
          <div class="prompt-card__actions">
            <button type="submit" disabled={busy()}>
              提交回答
            </button>
          </div>
        </form>
      </Show>
      <Show when={error()}>
        <p class="error-text" role="alert">
          {error()}
        </p>
      </Show>
    </section>
  );
}
