// The companion's picture: the cat rig whose eyes and head follow the gaze, the
// panda, or an imported package's picture of the state.
import { Match, Show, Switch } from "solid-js";
import { BADGE, type PetSkin, type PetState } from "./model";

export interface Gaze {
  x: number;
  y: number;
}

export function Cat(props: { gaze: Gaze; state: PetState; petting: boolean }) {
  const head = () =>
    `translate(${(props.gaze.x * 1.3).toFixed(2)} ${(props.gaze.y * 0.8).toFixed(2)}) rotate(${(props.gaze.x * 3).toFixed(2)} 40 44)`;
  const iris = () => `translate(${(props.gaze.x * 9).toFixed(2)} ${(props.gaze.y * 7).toFixed(2)})`;
  const closed = () => props.petting || props.state === "success";
  return (
    <svg class="pet-art pet-art--cat" viewBox="0 0 80 80" width="80" height="80" aria-hidden="true">
      <ellipse class="pet-art__shadow" cx="40" cy="74" rx="22" ry="4" />
      <path class="pet-art__fur" d="M18 72 C18 54 24 48 40 48 C56 48 62 54 62 72 Z" />
      <path class="pet-art__tail" d="M60 68 C72 66 74 54 68 48" />
      <g class="pet-art__head" transform={head()}>
        <path class="pet-art__fur" d="M16 30 L14 8 L30 18 Z" />
        <path class="pet-art__fur" d="M64 30 L66 8 L50 18 Z" />
        <path class="pet-art__inner" d="M18 24 L17 13 L26 19 Z" />
        <path class="pet-art__inner" d="M62 24 L63 13 L54 19 Z" />
        <ellipse class="pet-art__fur" cx="40" cy="34" rx="26" ry="21" />
        <Show
          when={!closed()}
          fallback={
            <g class="pet-art__line">
              <path d="M24 33 Q29 29 34 33" />
              <path d="M46 33 Q51 29 56 33" />
            </g>
          }
        >
          <ellipse class="pet-art__eye" cx="29" cy="33" rx="7" ry="7.5" />
          <ellipse class="pet-art__eye" cx="51" cy="33" rx="7" ry="7.5" />
          <g class="pet-art__iris" transform={iris()}>
            <circle cx="29" cy="33" r="3.4" />
            <circle cx="51" cy="33" r="3.4" />
          </g>
        </Show>
        <path class="pet-art__nose" d="M37.5 40 L42.5 40 L40 42.6 Z" />
        <path class="pet-art__line" d="M40 42.6 Q37 46 34 44 M40 42.6 Q43 46 46 44" />
        <path class="pet-art__whisker" d="M12 38 L24 40 M12 44 L24 43 M68 38 L56 40 M68 44 L56 43" />
      </g>
    </svg>
  );
}

export function Panda(props: { state: PetState; petting: boolean }) {
  return (
    <svg class="pet-art pet-art--panda" viewBox="0 0 80 80" width="80" height="80" aria-hidden="true">
      <ellipse class="pet-art__shadow" cx="40" cy="74" rx="22" ry="4" />
      <ellipse class="pet-art__panda-body" cx="40" cy="62" rx="22" ry="14" />
      <circle class="pet-art__panda-dark" cx="18" cy="16" r="8" />
      <circle class="pet-art__panda-dark" cx="62" cy="16" r="8" />
      <ellipse class="pet-art__panda-body" cx="40" cy="34" rx="26" ry="22" />
      <ellipse class="pet-art__panda-dark" cx="29" cy="33" rx="7" ry="8" transform="rotate(-20 29 33)" />
      <ellipse class="pet-art__panda-dark" cx="51" cy="33" rx="7" ry="8" transform="rotate(20 51 33)" />
      <Show when={!props.petting}>
        <circle class="pet-art__panda-eye" cx="30" cy="33" r="2.4" />
        <circle class="pet-art__panda-eye" cx="50" cy="33" r="2.4" />
      </Show>
      <ellipse class="pet-art__panda-dark" cx="40" cy="43" rx="4" ry="2.6" />
      <text class="pet-art__panda-mark" x="40" y="66" text-anchor="middle">
        KYN
      </text>
    </svg>
  );
}

export function PetSprite(props: { skin: PetSkin | null; state: PetState; petting: boolean; gaze: Gaze }) {
  const imageGaze = () => `translate(${(props.gaze.x * 1.5).toFixed(2)}px, ${(props.gaze.y * 0.8).toFixed(2)}px)`;
  return (
    <div class="pet-sprite" data-state={props.state} data-petting={props.petting ? "true" : "false"}>
      <Switch fallback={<Cat gaze={props.gaze} state={props.state} petting={props.petting} />}>
        <Match when={props.skin?.renderer === "panda"}>
          <Panda state={props.state} petting={props.petting} />
        </Match>
        <Match when={props.skin?.renderer === "images" && props.skin.images}>
          <img
            class="pet-art"
            alt=""
            width="80"
            height="80"
            style={{ transform: imageGaze() }}
            src={props.skin!.images![props.petting ? "petting" : props.state]}
          />
        </Match>
      </Switch>
      <Show when={BADGE[props.state]}>
        <span class="pet-sprite__badge" data-state={props.state}>
          {BADGE[props.state]}
        </span>
      </Show>
    </div>
  );
}
