import { MiniPlayer } from "./MiniPlayer";
import { mount } from "./shared";
import "./pip.css";

mount("pip-root", <MiniPlayer />);
